-- The payroll tables. {{KEY}}, {{REAL}} and {{DATETIME}} are filled in by the driver
-- with the backend's spelling; everything else is common SQL.
-- Flags are INTEGER 0/1 on both backends so that bound values need no conversion.

CREATE TABLE deptusers (
    key {{KEY}},
    row_version INTEGER NOT NULL DEFAULT 1,
    id VARCHAR(10) NOT NULL,
    name VARCHAR(40) NOT NULL,
    restype VARCHAR(10) NOT NULL,
    CONSTRAINT deptusers_id UNIQUE (restype, id)
);

CREATE TABLE staff (
    staid INTEGER PRIMARY KEY,
    bh VARCHAR(20) NOT NULL,
    name VARCHAR(20) NOT NULL,
    deptid VARCHAR(10) NOT NULL,
    active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0, 1))
);
CREATE INDEX staff_dept ON staff (deptid, bh);

CREATE TABLE wq (
    key {{KEY}},
    row_version INTEGER NOT NULL DEFAULT 1,
    ndate {{DATETIME}} NOT NULL,
    deptid VARCHAR(10) NOT NULL,
    bh VARCHAR(20),
    staid INTEGER,
    name VARCHAR(20),
    f01 {{REAL}}, f02 {{REAL}}, f03 {{REAL}}, f04 {{REAL}}, f05 {{REAL}},
    f06 {{REAL}}, f07 {{REAL}}, f08 {{REAL}}, f09 {{REAL}}, f10 {{REAL}},
    f11 {{REAL}}, f12 {{REAL}}, f13 {{REAL}}, f14 {{REAL}}, f15 {{REAL}},
    f16 {{REAL}}, f17 {{REAL}}, f18 {{REAL}}, f19 {{REAL}}, f20 {{REAL}},
    f21 {{REAL}}, f22 {{REAL}}, f23 {{REAL}}, f24 {{REAL}}, f25 {{REAL}},
    f26 {{REAL}}, f27 {{REAL}}, f28 {{REAL}}, f29 {{REAL}}, f30 {{REAL}}
);
-- The month select is a range on ndate with a department prefix; rows come by bh.
CREATE INDEX wq_period ON wq (ndate, deptid, bh);
CREATE INDEX wq_staff ON wq (staid, ndate);

CREATE TABLE wqstru (
    num {{KEY}},
    row_version INTEGER NOT NULL DEFAULT 1,
    ndate {{DATETIME}},
    fname VARCHAR(10) NOT NULL,
    cname VARCHAR(16),
    exemption INTEGER NOT NULL DEFAULT 0 CHECK (exemption IN (0, 1)),
    readonly INTEGER NOT NULL DEFAULT 0 CHECK (readonly IN (0, 1)),
    class VARCHAR(10),
    length INTEGER CHECK (length >= 0),
    digite INTEGER CHECK (digite >= 0),
    expressions VARCHAR(256)
);
-- fname is stored upper-case, so this is the "not taken twice" rule.
CREATE UNIQUE INDEX wqstru_fname ON wqstru (fname);

CREATE TABLE piecework (
    key {{KEY}},
    staid INTEGER NOT NULL REFERENCES staff (staid),
    workdate {{DATETIME}} NOT NULL,
    item VARCHAR(40),
    quantity {{REAL}} NOT NULL,
    price {{REAL}} NOT NULL
);
CREATE INDEX piecework_period ON piecework (workdate, staid);
