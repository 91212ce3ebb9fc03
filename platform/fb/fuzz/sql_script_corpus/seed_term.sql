set term ^ ;
create procedure p as begin exit; end^
set term ; ^
select 'a;b' from rdb$database; -- c
/* x */
/
commit work retaining;
