-- A column name is taken once whatever its case and surrounding blanks: the
-- procedures read "f01" and " F01" as the same amount column, so the index must too.
-- (The server checks for such pairs before this runs and names them.)
DROP INDEX wqstru_fname;
CREATE UNIQUE INDEX wqstru_fname_key ON wqstru (UPPER(TRIM(fname)));
