// Wrappers for callers that pass blank-padded fixed-length strings: they
// shorten the caller's strings in place and convert numbers to text, then
// forward to the plain operations.
#include <cstdio>
#include <cstring>

#include "dblink.h"

namespace {

// Cuts text at its first blank.
void cut_at_blank(char* text) {
  if (text == nullptr) return;
  char* blank = std::strchr(text, ' ');
  if (blank != nullptr) *blank = '\0';
}

// Removes trailing blanks, never past the first character.
void trim_trailing_blanks(char* text) {
  if (text == nullptr) return;
  std::size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  text[n] = '\0';
}

}  // namespace

extern "C" {

ULM_EXPORT int sub_vb_logon(char* dsn, char* user, char* password) {
  cut_at_blank(dsn);
  cut_at_blank(user);
  cut_at_blank(password);
  return sub_logon(dsn, user, password);
}

ULM_EXPORT int sub_vb_logoff(int index) { return sub_logoff(index); }

ULM_EXPORT int sub_vb_getdbx(int wait_mode) { return sub_getdbx(wait_mode); }

ULM_EXPORT int sub_vb_SQLalloc(int index, char* sql) {
  trim_trailing_blanks(sql);
  return sub_SQLalloc(index, sql);
}

ULM_EXPORT int sub_vb_getnblock(int index) { return sub_getnblock(index); }

ULM_EXPORT int sub_vb_getdata(int index, int column, int type, char* buffer, int size) {
  if (type == 1) return sub_getdata(index, column, type, buffer, size);
  if (buffer == nullptr) return -1;
  // The value is read into a zeroed four-byte integer; a type-2 value fills
  // its low half and so reads as 0..65535. Wider types are refused there.
  int value = 0;
  if (sub_getdata(index, column, type, &value, static_cast<int>(sizeof value)) < 0) return -1;
  char text[12];
  int n = std::snprintf(text, sizeof text, "%d", value);
  if (n < 0 || size <= n) return -1;  // never written past the caller's buffer
  std::memcpy(buffer, text, static_cast<std::size_t>(n) + 1);
  return 0;
}

ULM_EXPORT int sub_vb_SQLfree(int index) { return sub_SQLfree(index); }

}  // extern "C"
