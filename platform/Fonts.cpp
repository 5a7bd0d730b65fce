/*
 * Sets up application-wide fonts and Qt's translations. Both installers change global state and
 * leave it as it was when no listed font or no translation is found. songTi() asks for its family
 * by name and so relies on the substitutes where that font is not installed.
 */
#include "Fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace pay {

void installFontSubstitutes()
{
    const QStringList fallbacks{QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC"),
                                QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Droid Sans Fallback")};
    const QStringList families = QFontDatabase::families();
    QStringList present;
    for (const QString& f : fallbacks)
        if (families.contains(f))
            present << f;
    if (present.isEmpty())
        return;
    for (const QString& name : {QStringLiteral("宋体"), QStringLiteral("SimSun")})
        QFont::insertSubstitutions(name, present);
    QFont f = QApplication::font();
    // The current family stays first, so the CJK fonts supply only the characters it lacks.
    f.setFamilies(QStringList{f.family()} + present);
    QApplication::setFont(f);
}

QFont songTi(int pixelSize)
{
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(pixelSize);
    return f;
}

QTranslator* installQtTranslations()
{
    if (!qApp)
        return nullptr;
    auto* t = new QTranslator(qApp);
    // QTranslator tries shorter locale names in turn, so qtbase_zh serves where qtbase_zh_CN is
    // absent.
    if (!t->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return nullptr;
    }
    qApp->installTranslator(t);
    return t;
}

} // namespace pay
