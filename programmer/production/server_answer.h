#pragma once
// The first answer of a PostgreSQL server, awaited in slices. Qt's driver connects in one call
// that only the connect timeout ends; a server that takes the connection but never answers (its
// processes stopped, a host half gone) would hold a station there for the whole timeout, Ctrl-C
// or not. So before the driver connects, libpq's own non-blocking connect is polled here, and the
// driver's connection follows only once the server has answered (it then answers at once).

#include "production/database_url.h"

#include <functional>

// Returns once the server at `url` has answered a login, whether it let the login in or refused
// it (the driver's connection then says why). Throws DatabaseTimeout when no answer comes within
// waits.connect_seconds, DatabaseInterrupted within a slice of `give_up` turning true.
void await_server_answer(const DatabaseUrl& url, const DatabaseWaits& waits,
                         const std::function<bool()>& give_up);
