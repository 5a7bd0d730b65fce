-- A row's history is found by its key alone: the time beside it made every index
-- entry four times the size, and each save of a month's rows writes one entry
-- beside each row's earlier ones, so the save touched four times the pages (the
-- few rows of one key are put in order after they are found).
DROP INDEX wq_history_key;
CREATE INDEX wq_history_key ON wq_history (key);
