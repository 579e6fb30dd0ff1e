-- What every workstation keeps follows what another one changes: these
-- triggers post Firebird events at the commit of a change, and each
-- workstation's attachment, listening, lets go of what it kept (prepared
-- statements after a change of structure, a look-up after a change of its
-- table) before its next use of it. Event names are fixed; the program
-- listens to the same names (core/db/Database.h, core/dm/Tdm.cpp).

SET TERM ^ ;

-- Any change of structure (a table, column, trigger, procedure, index...),
-- by the program's upgrade and repairs or by an administrator's tool: told
-- at its commit.
CREATE OR ALTER TRIGGER QRV_STRUTTURA_EVENTO
ACTIVE AFTER ANY DDL STATEMENT POSITION 0
AS
BEGIN
    POST_EVENT 'QRV_STRUTTURA';
END^

-- And told as it starts, outside its transaction: a change that needs a
-- table for itself alone (DROP TABLE) is checked at its commit, which waits
-- (on a waiting transaction) for the statements other workstations keep
-- prepared on that table; told now, an idle workstation lets them go.
CREATE OR ALTER TRIGGER QRV_STRUTTURA_AVVISO
ACTIVE BEFORE ANY DDL STATEMENT POSITION 0
AS
BEGIN
    IN AUTONOMOUS TRANSACTION DO
        POST_EVENT 'QRV_STRUTTURA';
END^

-- The look-ups of the contract editor: users, offices, the users' offices,
-- parties.
CREATE OR ALTER TRIGGER UTENTI_EVENTO FOR UTENTI
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 100
AS
BEGIN
    POST_EVENT 'QRV_UTENTI';
END^

CREATE OR ALTER TRIGGER UFFICI_EVENTO FOR UFFICI
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 100
AS
BEGIN
    POST_EVENT 'QRV_UFFICI';
END^

CREATE OR ALTER TRIGGER UTENTI_UFFICI_EVENTO FOR UTENTI_UFFICI
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 100
AS
BEGIN
    POST_EVENT 'QRV_UTENTI_UFFICI';
END^

CREATE OR ALTER TRIGGER SOGGETTI_EVENTO FOR SOGGETTI
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 100
AS
BEGIN
    POST_EVENT 'QRV_SOGGETTI';
END^

SET TERM ; ^
