-- The month of a department is read through the keys of its salary rows (the
-- month index of wq) and, for rows deleted since, through the delete rows of the
-- history, which alone keep an index on their month and department. An index
-- of every history row by month cost a save more than writing the rows
-- themselves: a month's save adds its entries in the middle of that index, one
-- department beside the other. A row moved to another department shows under
-- the department it is in now.
DROP INDEX IF EXISTS wq_history_period;
CREATE INDEX IF NOT EXISTS wq_history_deleted ON wq_history (ndate, deptid) WHERE action = 'D';
