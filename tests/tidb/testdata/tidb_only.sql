-- DDL that only TiDB takes: an AUTO_RANDOM key (clustered, as AUTO_RANDOM requires), an index on
-- an expression, an invisible index and a VECTOR column; and a generated column, which TiDB's
-- catalogue reports as MySQL's does.
CREATE TABLE events (
  id bigint NOT NULL AUTO_RANDOM,
  name varchar(64) NOT NULL,
  name_len int AS (char_length(name)) VIRTUAL,
  score int NOT NULL DEFAULT 0,
  embedding vector(3) DEFAULT NULL COMMENT 'three floats',
  loose vector DEFAULT NULL,
  PRIMARY KEY (id) CLUSTERED,
  KEY idx_lower_name ((lower(name))),
  KEY idx_score (score) INVISIBLE
) COMMENT='TiDB only';
