#pragma once
// The signed-in user's menu on the toolbar: a combo whose first item shows the user's name and whose other
// items are commands ("Disconnect", About). After any command the user's name is shown again.

#include <QComboBox>
#include <QString>

namespace client::desktop {

class UserSettings : public QComboBox {
    Q_OBJECT
  public:
    // Item-data codes of the command items.
    static constexpr int ONCHANGE_DISCONNECT = 0;
    static constexpr int ONCHANGE_SETTINGS = 1;
    static constexpr int ONCHANGE_ABOUT = 2;

    explicit UserSettings(QWidget* parent = nullptr, const QString& displayName = QString());

    // Renames the user's item; logs a warning and changes nothing when no item shows the current name.
    void setDisplayName(const QString& text);

    QString displayName;
    QWidget* about = nullptr; // the About box; only with the About item

    // The list opens as wide as its widest entry: at the combo's width it elided "Disconnect".
    void showPopup() override;

  public Q_SLOTS:
    void _currentIndexChanged(int index);

  Q_SIGNALS:
    void logout();

  protected:
    // The wheel and the keys that would step through the items never run a command: an arrow key opens the
    // list instead, where the user chooses.
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace client::desktop
