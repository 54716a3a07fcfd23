// The temporary files of this process, in a fixed table that a signal
// handler may read: a run stopped by a signal removes them before it exits.
#pragma once

namespace tess {

// Records path (copied) as a temporary file of this process and returns its
// slot, or -1 when the table is full or the path too long (the file is then
// simply not removed by removeTemporaries). Allocates nothing.
int registerTemporary(const char* path);

// Forgets the slot (-1 is ignored); call it once the file is gone or renamed.
void forgetTemporary(int slot);

// Unlinks every recorded file. Async-signal-safe: only reads the table and
// calls unlink.
void removeTemporaries();

// Between these two calls a stop signal that reaches any thread of the
// process waits: the last endPublication acts on it (as the handler below
// does) once every publication under way is over. Several threads may
// publish at once (each call of beginPublication matched by one of
// endPublication); allocates nothing.
void beginPublication();
void endPublication();

// Sets handlers for SIGINT and SIGTERM that write "PROGRAM: stopped by
// signal N; temporary files removed" to standard error, remove the recorded
// temporaries and end the process with status 128 + N (outside a
// publication, see beginPublication); with program null, nothing is
// written. program must stay valid for the life of the process.
void removeTemporariesOnSignals(const char* program);

}  // namespace tess
