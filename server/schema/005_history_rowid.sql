-- The change history rebuilt for SQLite's triggers, which write one row a
-- changed field. Without AUTOINCREMENT: every row written read and rewrote
-- sqlite_sequence, which cost more than the row itself. The action's check as
-- comparisons: SQLite evaluates an IN list through a temporary table built anew
-- for every row checked. A plain INTEGER PRIMARY KEY still grows with every row (the next id is
-- one past the largest), so the ids keep ordering the rows of one moment; only
-- after a purge of every row could an id be given again, and then no row holds it.
-- The rows are carried over with their ids; PostgreSQL's identity column has no
-- such cost and stays as it is.
{{SQLITE}} CREATE TABLE wq_history_rows (
    id INTEGER PRIMARY KEY,
    changed_at {{DATETIME}} NOT NULL,
    user_name VARCHAR(30),
    workstation VARCHAR(64),
    key BIGINT NOT NULL,
    ndate {{DATETIME}},
    deptid VARCHAR(10),
    bh VARCHAR(20),
    name VARCHAR(20),
    action CHAR(1) NOT NULL CHECK (action = 'I' OR action = 'U' OR action = 'D'),
    field VARCHAR(10),
    old_value {{VALUE}},
    new_value {{VALUE}},
    source VARCHAR(40) NOT NULL
);
{{SQLITE}} INSERT INTO wq_history_rows (id, changed_at, user_name, workstation, key, ndate, deptid, bh, name, action, field, old_value, new_value, source)
    SELECT id, changed_at, user_name, workstation, key, ndate, deptid, bh, name, action, field, old_value, new_value, source FROM wq_history ORDER BY id;
{{SQLITE}} DROP TABLE wq_history;
{{SQLITE}} ALTER TABLE wq_history_rows RENAME TO wq_history;
{{SQLITE}} CREATE INDEX wq_history_key ON wq_history (key, changed_at);
{{SQLITE}} CREATE INDEX wq_history_period ON wq_history (ndate, deptid);
