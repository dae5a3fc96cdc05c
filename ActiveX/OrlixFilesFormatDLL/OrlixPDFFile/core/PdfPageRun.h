// Runs a page through an output device as the engine's displayPage does,
// with the page's content streams read through a guard that asks the abort
// callback every kCheckBytes bytes. The engine asks it only between
// operators, and white space is lexed without one: a 1 MB file whose
// content inflates to 1 GiB of spaces would run for seconds past any
// deadline. Once the callback says stop, the content reads as ended.
#pragma once

class OutputDev;
class PDFDoc;

namespace PdfPageRun {

using AbortCheck = bool (*)(void* data);

constexpr int kCheckBytes = 1 << 16;

// Page pageNumber (1-based) at dpi, unrotated, within its crop box, with
// its annotations. False when the page is missing.
bool Display(PDFDoc* doc, OutputDev* out, int pageNumber, double dpi, AbortCheck abortCheck, void* data);

} // namespace PdfPageRun
