// The statement run every database function shares: (conn, sql [, P1, ..., Pn]).
//
// The connection name is upper-cased and looked up ("ES:" + label + ":The
// connection definition does not exist - " + name, before any connection work).
// A connection comes from the definition's pool and is held by the run while the
// statement runs; the SQL's markers :p1 .. :pn become the driver's placeholders and
// the arguments from the third on are bound to them as text (null as empty text;
// with the memo rule, a text over 4000 characters as long text). Extra arguments
// are ignored; a marker without an argument fails the statement.
//
// While the statement runs, a cancel of the run and the run's deadline interrupt it
// (the driver's own interrupt); the call then ends with the run's cancel error or
// the time-limit error. Every other failure becomes "ES:" + label + ":" + the
// underlying message, with the definition's password masked in it.
#pragma once

#include <functional>

#include "functions/database/driver.hpp"
#include "kw/functions/support/conventions.hpp"

namespace kw::functions::database {

enum class MemoRule : bool { Off, On };

// Runs a statement that returns no rows.
void runExecute(Call& call, MemoRule memo);
// Opens the query and hands its cursor to `read` (which may write files or build
// the result; its failures are reported like the statement's).
void runQuery(Call& call, MemoRule memo, const std::function<void(Cursor&)>& read);

}  // namespace kw::functions::database
