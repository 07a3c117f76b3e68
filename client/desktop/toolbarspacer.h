#pragma once
// An empty toolbar widget that takes up the free width, so the items after it sit at the right end.

#include <QWidget>

namespace client::desktop {

class QToolBarSpacer : public QWidget {
    Q_OBJECT
  public:
    explicit QToolBarSpacer(QWidget* parent = nullptr);
};

} // namespace client::desktop
