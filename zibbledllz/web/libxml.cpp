/*
 * Silences libxml2 error output for the lifetime of a QuietLibxml and restores the caller's
 * handlers afterwards; its global set-up runs once per load.
 */
#include "libxml.h"

#include <libxml/globals.h>
#include <libxml/parser.h>

#include <atomic>

namespace {

void DropGeneric(void*, const char*, ...) {}
void DropStructured(void*, xmlErrorPtr) {}

std::atomic<bool> set_up{false};

}  // namespace

QuietLibxml::QuietLibxml() {
  // exchange lets only the first instance call xmlInitParser, until LibxmlUnload clears the flag.
  if (!set_up.exchange(true)) xmlInitParser();
  generic_ = xmlGenericError;
  generic_context_ = xmlGenericErrorContext;
  structured_ = xmlStructuredError;
  structured_context_ = xmlStructuredErrorContext;
  xmlSetGenericErrorFunc(nullptr, DropGeneric);
  xmlSetStructuredErrorFunc(nullptr, DropStructured);
}

QuietLibxml::~QuietLibxml() {
  xmlSetGenericErrorFunc(generic_context_, generic_);
  xmlSetStructuredErrorFunc(structured_context_, structured_);
}

void LibxmlUnload() noexcept {
  if (set_up.exchange(false)) xmlCleanupParser();
}
