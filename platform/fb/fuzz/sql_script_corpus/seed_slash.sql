select "a""b" from t
/
-- only comment