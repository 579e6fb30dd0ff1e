-- Register numbers that cannot be stored twice (main database).
--
-- A register number ("ARC" contracts, NUMERO_CONTRATTO trimmed, blank or
-- NULL numbers left out) belongs to one numbering sequence: the contract's
-- year when the authority's numbering restarts every year (CONF key REPRY
-- "S", also when the key is missing), one sequence over all years otherwise.
-- Each numbered contract holds one claim in CONTRATTI_NUMREP, keyed by its
-- sequence and number; the triggers below keep the claims. The primary key
-- makes a second claim of the same number fail in the database itself,
-- whoever writes the row: the engine checks a new key against the entries of
-- other transactions that are not yet committed too, so of two workstations
-- saving the same number at the same moment the second is refused (at once
-- on a nowait transaction, after the first commits on a waiting one) with
-- the exception E_NUMERO_REPERTORIO_DUPLICATO.
--
-- A plain unique index could not follow REPRY; the claims do, and are built
-- again whenever REPRY changes its meaning. Numbers stored twice before the
-- claims existed stay as they are: the first contract (lowest id) holds the
-- claim, so no new contract can take the number, and the others can still be
-- edited as long as their number does not change.
--
-- Statements of stored procedures and triggers end with the terminator set
-- by SET TERM, as isql reads them.

CREATE TABLE CONTRATTI_NUMREP (
    SEQ_ANNO INTEGER NOT NULL,      -- the year, or 0 for one sequence over all years
    NUMERO VARCHAR(32) NOT NULL,    -- NUMERO_CONTRATTO trimmed
    CONTRATTO_ID INTEGER NOT NULL,
    CONSTRAINT PK_CONTRATTI_NUMREP PRIMARY KEY (SEQ_ANNO, NUMERO)
);
CREATE INDEX IDX_CONTRATTI_NUMREP_CONTR ON CONTRATTI_NUMREP (CONTRATTO_ID);

CREATE OR ALTER EXCEPTION E_NUMERO_REPERTORIO_DUPLICATO 'NUMERO REPERTORIO già presente in archivio';

SET TERM ^ ;

-- The sequence a contract's number belongs to; NULL when the contract holds
-- no claim (not "ARC", blank number, or no year while numbering by year).
CREATE OR ALTER PROCEDURE CONTRATTI_NUMREP_SEQ (
    TIPO VARCHAR(8), ANNO INTEGER, NUMERO VARCHAR(32))
RETURNS (SEQ_ANNO INTEGER)
AS
DECLARE VARIABLE REPRY VARCHAR(256);
DECLARE VARIABLE FOUND SMALLINT = 0;
BEGIN
    SEQ_ANNO = NULL;
    IF (TIPO IS DISTINCT FROM 'ARC' OR COALESCE(TRIM(NUMERO), '') = '') THEN
        EXIT;
    FOR SELECT VAL_STR FROM CONF WHERE PARAM = 'REPRY' INTO :REPRY DO
        FOUND = 1;
    IF (FOUND = 0 OR REPRY IS NOT DISTINCT FROM 'S') THEN
        SEQ_ANNO = ANNO;
    ELSE
        SEQ_ANNO = 0;
END^

-- Takes the claim of one contract's number; a number already claimed in the
-- same sequence (committed or not) raises E_NUMERO_REPERTORIO_DUPLICATO.
CREATE OR ALTER PROCEDURE CONTRATTI_NUMREP_CLAIM (
    CONTRATTO_ID INTEGER, TIPO VARCHAR(8), ANNO INTEGER, NUMERO VARCHAR(32))
AS
DECLARE VARIABLE SEQ INTEGER;
BEGIN
    EXECUTE PROCEDURE CONTRATTI_NUMREP_SEQ :TIPO, :ANNO, :NUMERO RETURNING_VALUES :SEQ;
    IF (SEQ IS NULL) THEN
        EXIT;
    BEGIN
        INSERT INTO CONTRATTI_NUMREP (SEQ_ANNO, NUMERO, CONTRATTO_ID)
        VALUES (:SEQ, TRIM(:NUMERO), :CONTRATTO_ID);
        WHEN GDSCODE UNIQUE_KEY_VIOLATION, GDSCODE NO_DUP, GDSCODE LOCK_CONFLICT,
             GDSCODE UPDATE_CONFLICT, GDSCODE DEADLOCK DO
            EXCEPTION E_NUMERO_REPERTORIO_DUPLICATO;
    END
END^

-- Builds every claim again from the contracts (after REPRY changed, or once
-- on a database made before the claims existed). Of numbers stored twice,
-- the contract with the lowest id keeps the claim.
CREATE OR ALTER PROCEDURE CONTRATTI_NUMREP_RICOSTRUISCI
AS
DECLARE VARIABLE ID INTEGER;
DECLARE VARIABLE TIPO VARCHAR(8);
DECLARE VARIABLE ANNO INTEGER;
DECLARE VARIABLE NUMERO VARCHAR(32);
DECLARE VARIABLE SEQ INTEGER;
BEGIN
    DELETE FROM CONTRATTI_NUMREP;
    FOR SELECT CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, NUMERO_CONTRATTO FROM CONTRATTI
        WHERE TIPO_CONTRATTO_COD = 'ARC' AND TRIM(NUMERO_CONTRATTO) <> ''
        ORDER BY CONTRATTO_ID
        INTO :ID, :TIPO, :ANNO, :NUMERO DO
    BEGIN
        EXECUTE PROCEDURE CONTRATTI_NUMREP_SEQ :TIPO, :ANNO, :NUMERO RETURNING_VALUES :SEQ;
        IF (SEQ IS NOT NULL) THEN
            IF (NOT EXISTS(SELECT 1 FROM CONTRATTI_NUMREP
                           WHERE SEQ_ANNO = :SEQ AND NUMERO = TRIM(:NUMERO))) THEN
                INSERT INTO CONTRATTI_NUMREP (SEQ_ANNO, NUMERO, CONTRATTO_ID)
                VALUES (:SEQ, TRIM(:NUMERO), :ID);
    END
END^

-- Every write of a contract keeps its claim. A change that leaves kind, year
-- and trimmed number as they were keeps the claim it has (or the lack of one).
CREATE OR ALTER TRIGGER CONTRATTI_NUMREP_AIUD FOR CONTRATTI
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
    IF (UPDATING) THEN
    BEGIN
        IF (OLD.CONTRATTO_ID = NEW.CONTRATTO_ID
            AND OLD.TIPO_CONTRATTO_COD IS NOT DISTINCT FROM NEW.TIPO_CONTRATTO_COD
            AND OLD.ANNO IS NOT DISTINCT FROM NEW.ANNO
            AND TRIM(OLD.NUMERO_CONTRATTO) IS NOT DISTINCT FROM TRIM(NEW.NUMERO_CONTRATTO)) THEN
            EXIT;
    END
    IF (NOT INSERTING) THEN
        DELETE FROM CONTRATTI_NUMREP WHERE CONTRATTO_ID = OLD.CONTRATTO_ID;
    IF (NOT DELETING) THEN
        EXECUTE PROCEDURE CONTRATTI_NUMREP_CLAIM NEW.CONTRATTO_ID, NEW.TIPO_CONTRATTO_COD, NEW.ANNO,
            NEW.NUMERO_CONTRATTO;
END^

-- A change of REPRY that changes the sequences builds the claims again.
CREATE OR ALTER TRIGGER CONF_NUMREP_AIUD FOR CONF
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
DECLARE VARIABLE BEFORE_YEARLY SMALLINT;
DECLARE VARIABLE AFTER_YEARLY SMALLINT;
BEGIN
    -- A missing key counts as "S", as the numbering reads it.
    BEFORE_YEARLY = 1;
    AFTER_YEARLY = 1;
    IF (NOT INSERTING) THEN
        IF (OLD.PARAM = 'REPRY') THEN
            BEFORE_YEARLY = IIF(OLD.VAL_STR IS NOT DISTINCT FROM 'S', 1, 0);
    IF (NOT DELETING) THEN
        IF (NEW.PARAM = 'REPRY') THEN
            AFTER_YEARLY = IIF(NEW.VAL_STR IS NOT DISTINCT FROM 'S', 1, 0);
    IF (BEFORE_YEARLY <> AFTER_YEARLY) THEN
        EXECUTE PROCEDURE CONTRATTI_NUMREP_RICOSTRUISCI;
END^

SET TERM ; ^
