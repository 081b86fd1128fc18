// FiltersDialog: the client's modal list of the playback graph's filters, in the graph's own
// order, from which a filter's property pages are opened (Enter or a double-click on an entry;
// the list stays open afterwards). Escape or the close box ends it with result 2 and gives back
// every filter reference it held.
//
// Its one control is the list IDC_FILTER_LIST (1002); it has no buttons.
//
// Ownership: the dialog holds one reference per listed filter until it ends (or is destroyed).
// Threads: the UI thread only.
#ifndef VELMORA_CLIENT_APP_FILTERS_DIALOG_H_
#define VELMORA_CLIENT_APP_FILTERS_DIALOG_H_

#include <QDialog>
#include <vector>

#include "platform/media/graph_builder.h"
#include "platform/media/graph_filters.h"

class QListWidget;

namespace velmora::client {

class FiltersDialog : public QDialog {
 public:
  static constexpr int kIdFilterList = 1002;
  static constexpr int kIdCancel = 2;

  // Lists the filters of `graph` (none when it is null), owned by `owner`.
  FiltersDialog(IGraphBuilder* graph, QWidget* owner);
  ~FiltersDialog() override;

  // Opens the selected filter's property pages; nothing when none is selected.
  void accept() override;
  // Lets the filters go and ends with kIdCancel.
  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QListWidget* list_ = nullptr;
  std::vector<GraphFilter> filters_;  // one per list entry, in list order
};

}  // namespace velmora::client

#endif  // VELMORA_CLIENT_APP_FILTERS_DIALOG_H_
