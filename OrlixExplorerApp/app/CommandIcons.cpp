/*
 * Turns a command id, or a list of theme names, into an icon. CommandIcon looks up the names of an
 * id, lets ThemedIcon search the installed theme and then the built-in glyphs, and asks the widget
 * style only when that search comes back null. Glyphs meant to follow the palette are wrapped in
 * an icon engine that picks its colour at each request, so an icon already on a button takes a new
 * palette without being replaced. All of it needs a living QApplication, for the palette, the
 * style and the pixmap cache.
 */
#include "CommandIcons.h"

#include "CommandIds.h"

#include <QApplication>
#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QStyle>

namespace {

// Draws a monochrome glyph in the application palette's button text colour
// (the disabled one for disabled buttons), whatever colour it was drawn in.
class CTintedIconEngine : public QIconEngine {
public:
    explicit CTintedIconEngine(QIcon glyph) : m_glyph(std::move(glyph)) {}
    QIconEngine* clone() const override { return new CTintedIconEngine(m_glyph); }
    QString key() const override { return QStringLiteral("OrlixTinted"); }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // The target's pixel ratio keeps glyphs sharp on high-density screens; a painter without a
        // device counts as 1.0.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap p = scaledPixmap(rect.size(), mode, state, ratio);
        painter->drawPixmap(rect, p);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        const QPalette palette = QApplication::palette();
        // The mode acts only through this colour: Normal and Active both take ButtonText.
        const QColor colour = palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                                            mode == QIcon::Selected ? QPalette::HighlightedText : QPalette::ButtonText);
        // The ribbon repaints its buttons whenever a command's state changes:
        // each glyph is drawn and tinted once per size and colour, not per paint.
        const QString key = QStringLiteral("orlix-tinted:%1:%2x%3@%4:%5:%6")
                                .arg(m_glyph.cacheKey())
                                .arg(size.width())
                                .arg(size.height())
                                .arg(scale)
                                .arg(int(state))
                                .arg(colour.rgba());
        QPixmap cached;
        // The mode can stay out of the key because the colour stands for it. A palette change
        // gives a new key, so pixmaps in the old colour are no longer found and need no explicit
        // clearing.
        if (QPixmapCache::find(key, &cached)) return cached;
        // Asked for as Normal even for a disabled button, so that the style's own greying is not
        // mixed with the tint.
        QImage image = m_glyph.pixmap(size, scale, QIcon::Normal, state)
                           .toImage()
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        // SourceIn keeps the image's alpha and replaces its colour: under an opaque tint, a pixel
        // of alpha 128 becomes the tint at alpha 128, and a clear pixel stays clear. Smooth edges
        // survive.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
        painter.end();
        cached = QPixmap::fromImage(image);
        QPixmapCache::insert(key, cached);
        return cached;
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State state) override {
        return m_glyph.actualSize(size, QIcon::Normal, state);
    }

private:
    QIcon m_glyph;
};

// These icons keep the style's own colours. An id without a case, such as Cmd::EditCopy, gives a
// null icon.
QIcon standardFallback(int id) {
    QStyle* style = QApplication::style();
    switch (id) {
    case Cmd::Back:
        return style->standardIcon(QStyle::SP_ArrowBack);
    case Cmd::Forward:
        return style->standardIcon(QStyle::SP_ArrowForward);
    case Cmd::Up:
        return style->standardIcon(QStyle::SP_FileDialogToParent);
    case Cmd::Refresh:
        return style->standardIcon(QStyle::SP_BrowserReload);
    case Cmd::ViewList:
        return style->standardIcon(QStyle::SP_FileDialogListView);
    case Cmd::ViewIcons:
    case Cmd::ViewTiles:
        return style->standardIcon(QStyle::SP_FileDialogContentsView);
    case Cmd::ViewThumbnails:
        return style->standardIcon(QStyle::SP_FileDialogInfoView);
    case Cmd::ToggleFolders:
        return style->standardIcon(QStyle::SP_DirIcon);
    case Cmd::EditDelete:
        return style->standardIcon(QStyle::SP_TrashIcon);
    case Cmd::Properties:
        return style->standardIcon(QStyle::SP_FileDialogInfoView);
    case Cmd::MoveTo:
        return style->standardIcon(QStyle::SP_ArrowRight);
    case Cmd::NewFolder:
        return style->standardIcon(QStyle::SP_FileDialogNewFolder);
    case Cmd::AppAbout:
        return style->standardIcon(QStyle::SP_MessageBoxInformation);
    default:
        return {};
    }
}

} // namespace

// The own icons live in a static library: their resource is registered on
// first use. Without a desktop's theme setting, Adwaita is the fallback.
static void initResources() {
    static const bool done = [] {
        // The macro cannot be used inside a namespace, so this function has to stay out of the
        // anonymous one above.
        Q_INIT_RESOURCE(commandicons);
        // Outside a desktop session Qt knows no theme but hicolor.
        const QString theme = QIcon::themeName();
        // A theme chosen by the desktop is left alone.
        if (theme.isEmpty() || theme == QLatin1String("hicolor")) {
            for (const QString& dir : QIcon::themeSearchPaths())
                if (QFile::exists(dir + QStringLiteral("/Adwaita/index.theme"))) {
                    QIcon::setThemeName(QStringLiteral("Adwaita"));
                    break;
                }
        }
        return true;
    }();
    (void)done;
}

// The names double as file names of the built-in SVG glyphs, so a changed name must still match
// its file there. The dock panes get their tab icons here too, passing their Pane value as the id.
QStringList CommandIconNames(int id) {
    switch (id) {
    case Cmd::Back:
        return {"go-previous"};
    case Cmd::Forward:
        return {"go-next"};
    case Cmd::Up:
        return {"go-up"};
    case Cmd::Refresh:
        return {"view-refresh"};
    case Cmd::ViewDetails:
        return {"view-list-details", "view-list"};
    case Cmd::ViewList:
        return {"view-list-text", "view-list-bullet"};
    case Cmd::ViewIcons:
        return {"view-list-icons", "view-app-grid"};
    case Cmd::ViewTiles:
        return {"view-grid"};
    case Cmd::ViewThumbnails:
        return {"view-preview", "image-x-generic"};
    case Cmd::ToggleFolders:
        return {"folder"};
    case Cmd::TogglePreview:
        return {"document-preview", "document-print-preview"};
    case Cmd::ToggleContent:
        return {"view-list-tree", "view-list-ordered"};
    case Cmd::ViewStatusBar:
        return {"view-statusbar"};
    case Cmd::EditCut:
        return {"edit-cut"};
    case Cmd::EditCopy:
        return {"edit-copy"};
    case Cmd::EditPaste:
        return {"edit-paste"};
    case Cmd::EditSelectAll:
        return {"edit-select-all"};
    case Cmd::EditDelete:
        return {"edit-delete"};
    case Cmd::Rename:
        return {"edit-rename", "document-edit"};
    case Cmd::Properties:
        return {"document-properties"};
    case Cmd::CopyTo:
        return {"edit-copy"};
    case Cmd::MoveTo:
        return {"go-jump"};
    case Cmd::NewFolder:
        return {"folder-new"};
    case Cmd::AppAbout:
        return {"help-about"};
    default:
        return {};
    }
}

// Each kind of source is tried with the whole list before the next kind. For Cmd::ViewDetails,
// "view-list-symbolic" therefore wins over a full-colour "view-list-details", although its name
// comes second.
QIcon ThemedIcon(const QStringList& names) {
    // Has to precede the look-ups below, which depend on the theme name and the registered
    // resource.
    initResources();
    // A theme's symbolic glyphs first: they take the palette's colour.
    for (const QString& name : names)
        if (QIcon::hasThemeIcon(name + QStringLiteral("-symbolic")))
            return QIcon(new CTintedIconEngine(QIcon::fromTheme(name + QStringLiteral("-symbolic"))));
    // Full-colour icons are returned unwrapped, as tinting would flatten them to a silhouette.
    for (const QString& name : names)
        if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    for (const QString& name : names) {
        const QString own = QStringLiteral(":/orlixexplorer/icons/%1.svg").arg(name);
        // The existence check matters: an icon built on the tinting engine does not report itself
        // null, so a missing file would keep CommandIcon from reaching the style's icon.
        if (QFile::exists(own)) return QIcon(new CTintedIconEngine(QIcon(own)));
    }
    return {};
}

QIcon CommandIcon(int id) {
    QIcon icon = ThemedIcon(CommandIconNames(id));
    return icon.isNull() ? standardFallback(id) : icon;
}
