-- The register database as the producer ships it, at version 2.2: what the installer, portiq and
-- the setup library read. The demo makes it with isql and ships it as a gbak backup.
create domain CISLOVERZE as integer default 0;
create table POPISDB (MAJORVERSION integer, MINORVERSION integer);
insert into POPISDB values (2, 2);
create table UDALOSTI (DBPRIPOJENI integer, KOD integer, UZIVATEL varchar(31), DATUM timestamp);
create table UZIVATEL (TYP integer, QK integer, DIVIZE integer);
insert into UZIVATEL values (1, 1, 1);
create view VW_UZIVATELVARNEX (TYPUZIVATELE, QK, DIVIZE) as select TYP, QK, DIVIZE from UZIVATEL;
create table KLIENT_SOUBORY (JMENO_SOUBORU varchar(250) not null primary key,
  HASH char(64) character set octets, SOUBOR blob sub_type 0, PRIZNAK integer);
create role RO;
create role QK;
grant select on POPISDB to RO;
grant select on POPISDB to QK;
grant select on KLIENT_SOUBORY to RO;
grant select on KLIENT_SOUBORY to QK;
commit;
