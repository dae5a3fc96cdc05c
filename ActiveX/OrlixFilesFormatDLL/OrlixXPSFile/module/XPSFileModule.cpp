// The COM module OrlixXPSFile: the reader class COrlixXPSFile and the
// outline item class CXPSFileContentItem.
#include "XPSFile.h"
#include "XPSFileContentItem.h"

ORLIX_COM_MODULE(orlix::readers::kXPSModule, COrlixXPSFile, CXPSFileContentItem)
