-- A small shop schema for the demo.
CREATE DATABASE IF NOT EXISTS shop CHARACTER SET utf8mb4;
USE shop;

CREATE TABLE ps_module_shop (
  id_module int unsigned NOT NULL,
  id_shop int unsigned NOT NULL,
  enable_device tinyint(1) NOT NULL DEFAULT 7,
  PRIMARY KEY (id_module, id_shop),
  KEY id_shop (id_shop)
);

CREATE TABLE ps_categories (
  id int unsigned NOT NULL AUTO_INCREMENT,
  parent_id int unsigned NULL,
  name varchar(128) NOT NULL COMMENT 'Shown name',
  slug varchar(128) NOT NULL,
  position int NOT NULL DEFAULT 1,
  PRIMARY KEY (id),
  UNIQUE KEY uq_slug (slug),
  KEY idx_parent_position (parent_id, position)
) COMMENT='Product categories';

CREATE TABLE ps_products (
  id bigint unsigned NOT NULL AUTO_INCREMENT,
  category_id int unsigned NOT NULL,
  sku char(16) NOT NULL,
  title varchar(255) NOT NULL,
  description text NULL COMMENT 'Long text,\nshown on the product page',
  price decimal(10,2) NOT NULL DEFAULT 0.00,
  weight float NULL,
  active tinyint(1) NOT NULL DEFAULT 1,
  attributes json NULL,
  created_at datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at timestamp NULL,
  deleted_at datetime NULL,
  PRIMARY KEY (id),
  UNIQUE KEY uq_sku (sku),
  KEY idx_category (category_id)
);

CREATE TABLE ps_orders (
  id_order bigint unsigned NOT NULL AUTO_INCREMENT,
  customer_email varchar(255) NOT NULL,
  status enum('new','paid','shipped','cancelled') NOT NULL DEFAULT 'new',
  total decimal(12,2) NOT NULL,
  note varchar(255) NULL DEFAULT '',
  placed_at datetime(3) NOT NULL,
  PRIMARY KEY (id_order),
  KEY idx_email_placed (customer_email, placed_at)
);

CREATE TABLE b2b_price_lists (
  id int unsigned NOT NULL AUTO_INCREMENT,
  name varchar(64) NOT NULL,
  currency char(3) NOT NULL DEFAULT 'EUR',
  valid_from date NULL,
  PRIMARY KEY (id)
);

CREATE TABLE audit_log (
  id bigint NOT NULL AUTO_INCREMENT,
  payload blob,
  PRIMARY KEY (id)
);
