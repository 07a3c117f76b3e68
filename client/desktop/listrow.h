#pragma once
// A row of the desktop list: carries either a server profile or a desktop's connection.

#include "client/desktop/connection.h"
#include "client/desktop/profile.h"

#include <QListWidgetItem>

#include <memory>

namespace client::desktop {

class ListRow : public QListWidgetItem {
  public:
    explicit ListRow(Profile settings_) : settings(std::move(settings_)) {}
    explicit ListRow(std::shared_ptr<Connection> connection_) : connection(std::move(connection_)) {}

    Profile settings;
    std::shared_ptr<Connection> connection;
};

} // namespace client::desktop
