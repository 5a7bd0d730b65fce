-- The change history of the salary rows: who changed which amount, when, and
-- through what (a change batch or a procedure). Written inside the database in
-- the same transaction as the change, so a rolled-back batch leaves nothing.
-- An insert is one row without a field (the row's values at insert are its
-- values now or the old values of its first updates); a delete is one row
-- without a field, then one for each value the row held; an update is one row
-- for each field it changed.
-- Values are kept as text ({{VALUE}}: on SQLite a column without affinity, so a
-- number is stored as it is and turned into text only when read); the time is the
-- server's wall-clock time.
CREATE TABLE wq_history (
    id {{KEY}},
    changed_at {{DATETIME}} NOT NULL,
    user_name VARCHAR(30),
    workstation VARCHAR(64),
    key BIGINT NOT NULL,
    ndate {{DATETIME}},
    deptid VARCHAR(10),
    bh VARCHAR(20),
    name VARCHAR(20),
    action CHAR(1) NOT NULL CHECK (action IN ('I', 'U', 'D')),
    field VARCHAR(10),
    old_value {{VALUE}},
    new_value {{VALUE}},
    source VARCHAR(40) NOT NULL
);
-- A row's history, newest first; a department's month; the purge by age.
CREATE INDEX wq_history_key ON wq_history (key, changed_at);
CREATE INDEX wq_history_period ON wq_history (ndate, deptid);

-- PostgreSQL records through statement triggers over the transition tables: one
-- INSERT ... SELECT per statement, however many rows it wrote. The server's
-- connection sets pay.user and pay.workstation for its session and pay.source
-- for each transaction; another program's writes are recorded under its role.
-- (SQLite records through temporary triggers the server creates on each connection.)
{{POSTGRES}} CREATE FUNCTION wq_history_insert() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF current_setting('pay.history', true) = 'off' THEN
        RETURN NULL;
    END IF;
    INSERT INTO wq_history (changed_at, user_name, workstation, key, ndate, deptid, bh, name, action, field, old_value, new_value, source)
        SELECT LOCALTIMESTAMP(3), COALESCE(current_setting('pay.user', true), session_user::text),
               current_setting('pay.workstation', true),
               r.key, r.ndate, r.deptid, r.bh, r.name, 'I', NULL, NULL, NULL, COALESCE(NULLIF(current_setting('pay.source', true), ''), '外部程序')
        FROM new_rows r;
    RETURN NULL;
END
$$;
{{POSTGRES}} CREATE TRIGGER wq_history_insert AFTER INSERT ON wq REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION wq_history_insert();
{{POSTGRES}} CREATE FUNCTION wq_history_update() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF current_setting('pay.history', true) = 'off' THEN
        RETURN NULL;
    END IF;
    INSERT INTO wq_history (changed_at, user_name, workstation, key, ndate, deptid, bh, name, action, field, old_value, new_value, source)
        SELECT LOCALTIMESTAMP(3), COALESCE(current_setting('pay.user', true), session_user::text),
               current_setting('pay.workstation', true),
               n.key, n.ndate, n.deptid, n.bh, n.name, 'U', v.field, v.o, v.n, COALESCE(NULLIF(current_setting('pay.source', true), ''), '外部程序')
        FROM new_rows n JOIN old_rows o ON o.key = n.key
        CROSS JOIN LATERAL (VALUES
            ('ndate', o.ndate::text, n.ndate::text), ('deptid', o.deptid::text, n.deptid::text), ('bh', o.bh::text, n.bh::text),
            ('staid', o.staid::text, n.staid::text), ('name', o.name::text, n.name::text), ('f01', o.f01::text, n.f01::text),
            ('f02', o.f02::text, n.f02::text), ('f03', o.f03::text, n.f03::text), ('f04', o.f04::text, n.f04::text),
            ('f05', o.f05::text, n.f05::text), ('f06', o.f06::text, n.f06::text), ('f07', o.f07::text, n.f07::text),
            ('f08', o.f08::text, n.f08::text), ('f09', o.f09::text, n.f09::text), ('f10', o.f10::text, n.f10::text),
            ('f11', o.f11::text, n.f11::text), ('f12', o.f12::text, n.f12::text), ('f13', o.f13::text, n.f13::text),
            ('f14', o.f14::text, n.f14::text), ('f15', o.f15::text, n.f15::text), ('f16', o.f16::text, n.f16::text),
            ('f17', o.f17::text, n.f17::text), ('f18', o.f18::text, n.f18::text), ('f19', o.f19::text, n.f19::text),
            ('f20', o.f20::text, n.f20::text), ('f21', o.f21::text, n.f21::text), ('f22', o.f22::text, n.f22::text),
            ('f23', o.f23::text, n.f23::text), ('f24', o.f24::text, n.f24::text), ('f25', o.f25::text, n.f25::text),
            ('f26', o.f26::text, n.f26::text), ('f27', o.f27::text, n.f27::text), ('f28', o.f28::text, n.f28::text),
            ('f29', o.f29::text, n.f29::text), ('f30', o.f30::text, n.f30::text)) AS v (field, o, n)
        WHERE v.o IS DISTINCT FROM v.n;
    RETURN NULL;
END
$$;
{{POSTGRES}} CREATE TRIGGER wq_history_update AFTER UPDATE ON wq REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION wq_history_update();
{{POSTGRES}} CREATE FUNCTION wq_history_delete() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF current_setting('pay.history', true) = 'off' THEN
        RETURN NULL;
    END IF;
    INSERT INTO wq_history (changed_at, user_name, workstation, key, ndate, deptid, bh, name, action, field, old_value, new_value, source)
        SELECT LOCALTIMESTAMP(3), COALESCE(current_setting('pay.user', true), session_user::text),
               current_setting('pay.workstation', true),
               r.key, r.ndate, r.deptid, r.bh, r.name, 'D', v.field, v.o, v.n, COALESCE(NULLIF(current_setting('pay.source', true), ''), '外部程序')
        FROM old_rows r
        CROSS JOIN LATERAL (VALUES
            (NULL::text, NULL::text, NULL::text), ('staid', r.staid::text, NULL), ('f01', r.f01::text, NULL),
            ('f02', r.f02::text, NULL), ('f03', r.f03::text, NULL), ('f04', r.f04::text, NULL),
            ('f05', r.f05::text, NULL), ('f06', r.f06::text, NULL), ('f07', r.f07::text, NULL),
            ('f08', r.f08::text, NULL), ('f09', r.f09::text, NULL), ('f10', r.f10::text, NULL),
            ('f11', r.f11::text, NULL), ('f12', r.f12::text, NULL), ('f13', r.f13::text, NULL),
            ('f14', r.f14::text, NULL), ('f15', r.f15::text, NULL), ('f16', r.f16::text, NULL),
            ('f17', r.f17::text, NULL), ('f18', r.f18::text, NULL), ('f19', r.f19::text, NULL),
            ('f20', r.f20::text, NULL), ('f21', r.f21::text, NULL), ('f22', r.f22::text, NULL),
            ('f23', r.f23::text, NULL), ('f24', r.f24::text, NULL), ('f25', r.f25::text, NULL),
            ('f26', r.f26::text, NULL), ('f27', r.f27::text, NULL), ('f28', r.f28::text, NULL),
            ('f29', r.f29::text, NULL), ('f30', r.f30::text, NULL)) AS v (field, o, n)
        WHERE v.field IS NULL OR v.o IS NOT NULL;
    RETURN NULL;
END
$$;
{{POSTGRES}} CREATE TRIGGER wq_history_delete AFTER DELETE ON wq REFERENCING OLD TABLE AS old_rows FOR EACH STATEMENT EXECUTE FUNCTION wq_history_delete();
