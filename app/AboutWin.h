#pragma once
// The About window: the executable's name and version, the Qt version it was
// built with, the copyright and a link to the maker's web site. There is at
// most one; asking for it again brings the open one forward.
#include <QWidget>

class QLabel;
class ShowURLText;

class AboutWin final : public QWidget {
    Q_OBJECT
public:
    // The open About window, or a new one (not yet shown).
    static AboutWin *instance();
    // Shows the About window and brings it to the front.
    static void showAbout();

    QLabel *StaticText1() const { return mStaticText1; }
    QLabel *versTxt() const { return mVersTxt; }
    QLabel *builtTxt() const { return mBuiltTxt; }
    ShowURLText *ShowURLText1() const { return mShowURLText1; }

private:
    AboutWin();
    void versTxt_Open();
    void builtTxt_Open();
    void Event_Open();

    QLabel *mStaticText1 = nullptr;
    QLabel *mVersTxt = nullptr;
    QLabel *mBuiltTxt = nullptr;
    ShowURLText *mShowURLText1 = nullptr;
};
