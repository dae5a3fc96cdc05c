// The OrlixPageImage module: serves the page-image class.
#include "PageImageObject.h"

ORLIX_COM_MODULE(orlix::pageimage::kPageImageModule, orlix::pageimage::CPageImage)
