#include "modules/settings/accounts.h"

namespace kalvo::settings {

std::vector<records::MailFolder> default_account_folders() {
  const auto folder = [](const char* id, const char* name) {
    return records::MailFolder{id, name, id, 0};
  };
  return {
      folder("inbox", "Caixa de entrada"),
      folder("sent", "Enviados"),
      folder("drafts", "Rascunhos"),
      folder("archive", "Arquivo"),
      folder("important", "Importantes"),
      folder("trash", "Lixeira"),
      folder("spam", "Spam"),
  };
}

} // namespace kalvo::settings
