// Must not compile: the core does not link QtSql.
#include <QtSql/QSqlDatabase>
