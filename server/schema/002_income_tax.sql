-- Monthly income tax: the threshold and the progressive brackets (upper bound
-- inclusive, NULL for the open top bracket), tax = taxable * rate - quick_deduction.

CREATE TABLE tax_settings (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    threshold {{REAL}} NOT NULL
);
INSERT INTO tax_settings (id, threshold) VALUES (1, 5000);

CREATE TABLE tax_brackets (
    seq INTEGER PRIMARY KEY,
    upper_bound {{REAL}},
    rate {{REAL}} NOT NULL,
    quick_deduction {{REAL}} NOT NULL
);
INSERT INTO tax_brackets (seq, upper_bound, rate, quick_deduction) VALUES (1, 3000, 0.03, 0);
INSERT INTO tax_brackets (seq, upper_bound, rate, quick_deduction) VALUES (2, 12000, 0.10, 210);
INSERT INTO tax_brackets (seq, upper_bound, rate, quick_deduction) VALUES (3, 25000, 0.20, 1410);
INSERT INTO tax_brackets (seq, upper_bound, rate, quick_deduction) VALUES (4, 35000, 0.25, 2660);
INSERT INTO tax_brackets (seq, upper_bound, rate, quick_deduction) VALUES (5, 55000, 0.30, 4410);
INSERT INTO tax_brackets (seq, upper_bound, rate, quick_deduction) VALUES (6, 80000, 0.35, 7160);
INSERT INTO tax_brackets (seq, upper_bound, rate, quick_deduction) VALUES (7, NULL, 0.45, 15160);
