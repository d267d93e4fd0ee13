// What the readers share of libxml2: its global set-up, undone when the web
// module is unloaded, and its silence. libxml2 2.9 reports some faults
// without a parser's context, such as an input conversion's "encoding
// error", through its generic error handler, whatever HTML_PARSE_NOERROR or
// a SAX handler's own error callback say; so each parse swaps in generic and
// structured handlers that drop everything, and puts the caller's back when
// it ends. Both handlers are the calling thread's own in libxml2.
#pragma once

#include <libxml/xmlerror.h>

class QuietLibxml {
 public:
  // Sets libxml2 up, once for the module.
  QuietLibxml();
  ~QuietLibxml();
  QuietLibxml(const QuietLibxml&) = delete;
  QuietLibxml& operator=(const QuietLibxml&) = delete;

 private:
  xmlGenericErrorFunc generic_ = nullptr;
  void* generic_context_ = nullptr;
  xmlStructuredErrorFunc structured_ = nullptr;
  void* structured_context_ = nullptr;
};

// Undoes libxml2's global set-up when the library is unloaded.
void LibxmlUnload() noexcept;
