#pragma once
// A group of toolbar items shown and hidden together: a separator, then the buttons added to it, each
// appended at the end of the toolbar. Hidden until its first show().

#include <QActionGroup>

class QToolBar;
class QWidget;

namespace client::desktop {

class BrokersGroup : public QActionGroup {
    Q_OBJECT
  public:
    BrokersGroup(QObject* parent, QToolBar* toolBar);

    // Appends `button` to the toolbar; it takes the group's visibility.
    void addButton(QWidget* button);
    void show();
    void hide();
    bool isActive() const;
    // Leaves the group's items as they are.
    void clear() {}

    QToolBar* toolBar() const { return toolBar_; }

  private:
    QToolBar* toolBar_;
};

} // namespace client::desktop
