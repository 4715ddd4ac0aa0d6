// Operator texts of the setup dialogue in both languages.
#include "messages.h"

namespace gatesetup {
namespace {

// The initializers fill Messages by position, so their order must match the struct's fields; two
// swapped strings would still compile.
constexpr Messages kJapanese{
    "Velmora Server セットアップ\n",
    "gatemon が格納されているパス名：",
    "> ODBCデータソース数: \n",
    "> ODBCデータソース (dtsrc,usr,pas,num) (%d): \n",
    "> 不良データの格納先ディレクトリ名: \n",
    "> レジストリ書き込み完了\n",
    "登録パス名： ",
    "★ サービス登録完了\n",
    "★ gatemon サービスはパッケージに含まれています。起動: systemctl enable --now gatemon\n",
};

// The fourth string is a printf format and must keep exactly one %d, as in Japanese.
constexpr Messages kEnglish{
    "Velmora Server Setup\n",
    "Please input the path name of gatemon.exe \nex)  c:\\gatemon\\bin  \n> ",
    "> Number of ODBC datasource: \n",
    "> Number of ODBC datasource  (dtsrc,usr,pas,num) (%d): \n",
    "> Directory name of garbage collection : \n",
    "> Registory setup completed\n",
    "Path Name  : ",
    "Service addon completed\n",
    "The gatemon service comes with the package; start it with: systemctl enable --now gatemon\n",
};

}  // namespace

// The result refers to a constant with static lifetime, so callers may keep the reference.
const Messages& messages(Language language) {
  return language == Language::kEnglish ? kEnglish : kJapanese;
}

}  // namespace gatesetup
