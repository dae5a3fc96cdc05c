// The COM module OrlixDjVuFile: the reader class CDjVuFile and the outline
// item class CDjVuFileContentItem.
#include "module/DjVuFile.h"
#include "module/DjVuFileContentItem.h"

ORLIX_COM_MODULE(orlix::readers::kDjVuModule, CDjVuFile, CDjVuFileContentItem)
