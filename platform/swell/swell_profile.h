#pragma once
// Profile (INI) files: "[section]" lines open sections, "key=value" lines hold
// settings. Sections and keys match without regard to ASCII case and in any
// order; the first match wins. Blanks around a value and one pair of double
// quotes enclosing it are not part of the value.
//
// Any thread; calls within one process are serialised.

// Application settings load, user-interface thread. The value's leading sign
// and digits as a decimal integer (wrapping modulo 2^32); `def` when the file,
// section or key is missing, the value is empty, or it reads as 0 without
// beginning with the digit 0.
int GetPrivateProfileInt(const char* section, const char* key, int def, const char* path);

// Application settings load, user-interface thread. Copies the value, or `def`
// when the file, section or key is missing, into `buf` cut to bufSize - 1
// characters and zero-terminated. Returns the number of characters copied.
int GetPrivateProfileString(const char* section, const char* key, const char* def, char* buf,
                            int bufSize, const char* path);

// Application settings writer, user-interface thread. Stores the value,
// creating the file or section when missing and keeping every other line. The
// file is replaced whole (temporary file beside it, then rename), so a failed
// write leaves the previous file as it was. Values that the reader would
// alter are written in quotes. Returns false when nothing was stored: the
// file could not be read or replaced, or section, key or value cannot be
// stored on one line.
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* path);
