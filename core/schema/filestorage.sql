-- Yearly file-storage database QRVFS_%d.FDB (Firebird 3, dialect 3,
-- page size 4096), one per DBFS row of the main database.
-- One stored document per FILES row. The program takes FILE_ID from
-- GEN_FILES_ID when it appends a row; SOURCE_TAG tells the kind of document
-- (CONTORIG, CONTFIRM, TRASCRFD, TRASCRNFD, COAT, M69RNFD, PLCMUINFD) and
-- SOURCE_ID the id of the owning row in the main database.

CREATE GENERATOR GEN_FILES_ID;

CREATE TABLE FILES (
    FILE_ID INTEGER NOT NULL,
    SOURCE_TAG VARCHAR(16),
    SOURCE_ID INTEGER,
    FILE_DATA BLOB SUB_TYPE 0 SEGMENT SIZE 16384,
    CREATION TIMESTAMP,
    LAST_MODIFY TIMESTAMP
);

ALTER TABLE FILES ADD CONSTRAINT PK_FILES PRIMARY KEY (FILE_ID);

CREATE INDEX IDX_FILES_SOURCE ON FILES (SOURCE_TAG, SOURCE_ID);
