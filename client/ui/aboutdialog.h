#pragma once
// The About box: the program's icon, title, version and maker.

#include <QDialog>
#include <QIcon>

#include <memory>

namespace Ui {
class AboutForm;
}

namespace ui::about {

class About : public QDialog {
    Q_OBJECT
  public:
    explicit About(QWidget* parent = nullptr);
    ~About() override;

    // Icon and text of menu entries that open the box.
    static QIcon getIcon();
    static QString getText();

  private:
    std::unique_ptr<Ui::AboutForm> form_;
};

} // namespace ui::about
