-- Tables written the way MySQL 8 writes them in SHOW CREATE TABLE: no display widths but
-- tinyint(1), numeric defaults in quotes, CURRENT_TIMESTAMP without parentheses, json, the
-- utf8mb4_0900_ai_ci collation. The e2e tests read them through vantrex.
CREATE DATABASE gms_shop;
USE gms_shop;
CREATE TABLE orders (
  id bigint unsigned NOT NULL AUTO_INCREMENT,
  status tinyint unsigned NOT NULL DEFAULT '0',
  paid tinyint(1) NOT NULL DEFAULT '0',
  note varchar(64) NOT NULL DEFAULT 'new',
  label varchar(8) DEFAULT 'NULL',
  amount decimal(10,2) NOT NULL DEFAULT '0.00',
  payload json DEFAULT NULL,
  created_at timestamp NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at datetime(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3) ON UPDATE CURRENT_TIMESTAMP(3),
  shipped_on date DEFAULT NULL,
  zero_at datetime NOT NULL DEFAULT '0000-00-00 00:00:00',
  deleted_at datetime DEFAULT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY uk_note (note),
  KEY idx_status_created (status,created_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci COMMENT='customer orders';
CREATE TABLE items (
  id int NOT NULL AUTO_INCREMENT PRIMARY KEY COMMENT 'row id',
  order_id bigint unsigned NOT NULL,
  sku char(12) NOT NULL,
  qty smallint NOT NULL DEFAULT '1',
  price double NOT NULL DEFAULT '0',
  weight float DEFAULT NULL,
  kind enum('plain','gift') NOT NULL DEFAULT 'plain',
  flags set('a','b') DEFAULT NULL,
  photo blob,
  code varbinary(16) DEFAULT NULL,
  made year DEFAULT NULL,
  took time(6) DEFAULT NULL,
  bits bit(3) DEFAULT NULL,
  KEY idx_order (order_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci COMMENT='line items';
CREATE VIEW order_totals AS SELECT order_id, SUM(price) AS total FROM items GROUP BY order_id;
