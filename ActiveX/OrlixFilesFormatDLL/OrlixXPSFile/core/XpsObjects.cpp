/*
 * Reads a MatrixTransform element's key and matrix from its XML attributes, assigning the matrix
 * only once its text has parsed.
 */
#include "XpsObjects.h"

#include "XpsSyntax.h"
#include "XpsXml.h"

bool CXPSMatrixTransform::ParseMatrixTransformElement(const xmlNode* element) {
    SetKey(XPS::GetXmlAttribute(element, "x:Key"));
    const std::string text = XPS::GetXmlAttribute(element, "Matrix");
    if (text.empty()) return false;
    const auto parsed = XPS::ParseMatrix(text);
    if (!parsed) return false;
    matrix = *parsed;
    return true;
}

bool CXPSMatrixTransform::LoadFromPropertyElement(const xmlNode* propertyElement) {
    // Reset first, so that a failed load leaves identity, not an earlier matrix.
    matrix = QTransform();
    const xmlNode* child = XPS::ChildElement(propertyElement, "MatrixTransform");
    return child && ParseMatrixTransformElement(child);
}
