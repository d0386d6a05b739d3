// Console lines typed by remote administrators are logged; a line that sets a
// password must not put the password into the log.
#ifndef ENGINE_SHARED_CONSOLE_REDACT_H
#define ENGINE_SHARED_CONSOLE_REDACT_H

// Copies pLine to pOut; from the first statement that names a password
// setting on, the rest of the line is replaced by "***".
void console_redact_secrets(const char *pLine, char *pOut, int OutSize);
// Copies a libpq connection string with the value of every password
// key word replaced by "***".
void console_redact_conninfo(const char *pConnInfo, char *pOut, int OutSize);

#endif
