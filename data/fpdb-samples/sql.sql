CREATE TABLE customers (
    customer_id   INTEGER PRIMARY KEY,
    name          VARCHAR(100) NOT NULL,
    email         VARCHAR(255) UNIQUE,
    country_code  CHAR(2) NOT NULL DEFAULT 'US',
    created_at    TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE orders (
    order_id      INTEGER PRIMARY KEY,
    customer_id   INTEGER NOT NULL REFERENCES customers (customer_id) ON DELETE CASCADE,
    order_date    DATE NOT NULL,
    status        VARCHAR(20) NOT NULL CHECK (status IN ('new', 'paid', 'shipped', 'cancelled')),
    total_amount  DECIMAL(12, 2) NOT NULL DEFAULT 0
);

CREATE TABLE order_items (
    order_id      INTEGER NOT NULL REFERENCES orders (order_id),
    line_no       INTEGER NOT NULL,
    product_id    INTEGER NOT NULL,
    quantity      INTEGER NOT NULL CHECK (quantity > 0),
    unit_price    DECIMAL(10, 2) NOT NULL,
    PRIMARY KEY (order_id, line_no)
);

CREATE INDEX idx_orders_customer ON orders (customer_id, order_date);
CREATE UNIQUE INDEX idx_customers_email ON customers (LOWER(email));

INSERT INTO customers (customer_id, name, email, country_code)
VALUES (1, 'Acme Corp', 'orders@example.com', 'US'),
       (2, 'Globex', 'buy@example.org', 'DE');

UPDATE orders
   SET status = 'shipped'
 WHERE status = 'paid'
   AND order_date < CURRENT_DATE - INTERVAL '3' DAY;

DELETE FROM order_items
 WHERE order_id IN (SELECT order_id FROM orders WHERE status = 'cancelled');

SELECT c.name,
       COUNT(o.order_id)            AS order_count,
       SUM(o.total_amount)          AS revenue,
       MAX(o.order_date)            AS last_order
  FROM customers c
  LEFT JOIN orders o ON o.customer_id = c.customer_id
 WHERE c.country_code IN ('US', 'CA')
 GROUP BY c.name
HAVING SUM(o.total_amount) > 1000
 ORDER BY revenue DESC
 LIMIT 10;

CREATE VIEW monthly_revenue AS
SELECT EXTRACT(YEAR FROM order_date)  AS yr,
       EXTRACT(MONTH FROM order_date) AS mon,
       SUM(total_amount)              AS revenue
  FROM orders
 WHERE status <> 'cancelled'
 GROUP BY EXTRACT(YEAR FROM order_date), EXTRACT(MONTH FROM order_date);

BEGIN TRANSACTION;
UPDATE orders o
   SET total_amount = (SELECT COALESCE(SUM(i.quantity * i.unit_price), 0)
                         FROM order_items i
                        WHERE i.order_id = o.order_id);
COMMIT;

SELECT customer_id, order_id, total_amount,
       RANK() OVER (PARTITION BY customer_id ORDER BY total_amount DESC) AS rnk
  FROM orders
 WHERE order_date BETWEEN DATE '2023-01-01' AND DATE '2023-12-31';

ALTER TABLE customers ADD COLUMN phone VARCHAR(30) NULL;
GRANT SELECT, INSERT ON orders TO reporting;
DROP TABLE IF EXISTS tmp_import;
