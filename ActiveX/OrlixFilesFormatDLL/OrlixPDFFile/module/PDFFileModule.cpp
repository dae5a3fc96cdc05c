// The COM module OrlixPDFFile: the reader class CPDFFile and the outline
// item class CPDFFileContentItem. The engine's global parameters live from
// the module's load to its unload.
#include "core/PdfEngine.h"
#include "module/PDFFile.h"
#include "module/PDFFileContentItem.h"

namespace {
const CPdfEngineScope g_engine;
} // namespace

ORLIX_COM_MODULE(orlix::readers::kPDFModule, CPDFFile, CPDFFileContentItem)
