-- Schemas for the catalogue read tests. vx_cat_shop_db is the working schema; its "_" is a
-- LIKE wildcard, so vx_cat_shop0db (which sorts before it) and vx_cat_shop_db2 also match the
-- schema search. vx_cat_archive is reached as schema.table.
DROP DATABASE IF EXISTS vx_cat_shop_db;
DROP DATABASE IF EXISTS vx_cat_shop0db;
DROP DATABASE IF EXISTS vx_cat_shop_db2;
DROP DATABASE IF EXISTS vx_cat_archive;
CREATE DATABASE vx_cat_shop0db;
CREATE DATABASE vx_cat_shop_db2;
CREATE DATABASE vx_cat_archive CHARACTER SET utf8mb4;
CREATE DATABASE vx_cat_shop_db CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;

CREATE TABLE vx_cat_shop0db.decoy (id int);
CREATE TABLE vx_cat_archive.orders (
  order_id int NOT NULL,
  note varchar(20) DEFAULT 'archived',
  PRIMARY KEY (order_id)
) COMMENT='old orders';

USE vx_cat_shop_db;

CREATE TABLE all_types (
  id bigint unsigned NOT NULL AUTO_INCREMENT COMMENT 'key',
  t_tiny tinyint NOT NULL DEFAULT 0,
  t_bool tinyint(1) DEFAULT NULL,
  t_small smallint unsigned NOT NULL,
  t_medium mediumint,
  t_int int NOT NULL DEFAULT 0,
  t_int_null int,
  t_big bigint,
  t_dec decimal(10,2) NOT NULL DEFAULT 0.00,
  t_float float,
  t_double double NOT NULL,
  t_bit bit(3),
  t_char char(4) NOT NULL DEFAULT '',
  t_varchar varchar(255) NOT NULL DEFAULT 'abc',
  t_tinytext tinytext,
  t_text text,
  t_mediumtext mediumtext,
  t_longtext longtext,
  t_binary binary(8),
  t_varbinary varbinary(16) NOT NULL,
  t_tinyblob tinyblob,
  t_blob blob,
  t_mediumblob mediumblob,
  t_longblob longblob,
  t_json json,
  t_enum enum('a','b') NOT NULL DEFAULT 'a',
  t_set set('x','y'),
  t_date date,
  t_time time,
  t_datetime datetime NOT NULL,
  t_datetime3 datetime(3) DEFAULT CURRENT_TIMESTAMP(3),
  t_timestamp timestamp NOT NULL DEFAULT CURRENT_TIMESTAMP,
  t_year year,
  t_geometry geometry,
  PRIMARY KEY (id)
) COMMENT='every type';

CREATE TABLE defaults (
  d_abc varchar(10) DEFAULT 'abc',
  d_empty varchar(10) NOT NULL DEFAULT '',
  d_quote varchar(10) DEFAULT 'it''s',
  d_quoted varchar(10) DEFAULT '''abc''',
  d_backslash varchar(10) DEFAULT 'x\\',
  d_null_text varchar(10) DEFAULT 'NULL',
  d_nullable varchar(10),
  d_required varchar(10) NOT NULL,
  d_zero int DEFAULT 0,
  d_now timestamp NULL DEFAULT CURRENT_TIMESTAMP,
  d_comment int COMMENT 'line one\nline two',
  d_unicode int COMMENT 'Größe ☃'
) COMMENT='Standardwerte\nund Kommentare ✓';

-- Indexes created out of name order; the server sorts them by name.
CREATE TABLE indexed (
  id int NOT NULL,
  a int,
  b int,
  code varchar(8),
  shop int,
  email varchar(50),
  PRIMARY KEY (id),
  KEY zz_last (a),
  UNIQUE KEY uniq_code (code, shop),
  KEY idx_ba (b, a),
  UNIQUE KEY email (email)
);

CREATE TABLE computed (
  id int NOT NULL PRIMARY KEY,
  a varchar(10) NOT NULL DEFAULT '',
  shown varchar(20) AS (concat(a, '!')) VIRTUAL,
  twice int AS (id * 2) STORED,
  body text,
  title varchar(40),
  at point NOT NULL,
  rs timestamp(6) GENERATED ALWAYS AS ROW START,
  re timestamp(6) GENERATED ALWAYS AS ROW END,
  PERIOD FOR SYSTEM_TIME (rs, re),
  FULLTEXT KEY ft_body (body, title),
  SPATIAL KEY sp_at (at),
  KEY idx_title (title)
) WITH SYSTEM VERSIONING;

CREATE VIEW v_orders AS SELECT id, code FROM indexed;

CREATE TABLE `we``ird` (x int NOT NULL);
