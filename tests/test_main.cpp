// Shared main of the test executables: a headless QApplication, then GoogleTest.
#include "Fonts.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    pay::installFontSubstitutes();
    return RUN_ALL_TESTS();
}
