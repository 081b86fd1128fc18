// FiltersDialog: the modal dialog (IDD_FILTERS) that lists the running graph's filters by name,
// alphabetically, and opens the property pages of the one double-clicked or chosen with Enter.
// It stays open while pages come and go; Escape or the close box end it with 2.
//
// The dialog owns one reference on each listed filter and releases them, first to last, when it
// ends (or is destroyed without ending). Threads: the UI thread only.
#ifndef VELMORA_SERVER_APP_FILTERS_DIALOG_H_
#define VELMORA_SERVER_APP_FILTERS_DIALOG_H_

#include <QDialog>
#include <vector>

#include "platform/media/graph_builder.h"
#include "platform/ui/window_registry.h"
#include "server/capture/filter_list.h"

class QListWidget;

namespace velmora::server {

class FiltersDialog : public QDialog {
 public:
  // Lists the filters of `graph` (none when it is null).
  FiltersDialog(IGraphBuilder* graph, QWidget* owner);
  ~FiltersDialog() override;

  // Enter: the selected filter's property pages; the dialog stays open.
  void accept() override;
  // Escape, the close box: the references go and the dialog ends with 2.
  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OpenSelected();

  QListWidget* list_ = nullptr;  // IDC_FILTER_LIST; row i shows items_[i]
  std::vector<FilterItem> items_;
  ui::WindowHandle handle_ = 0;  // owner of the property frames
};

// Runs the dialog modally over `owner` for TheServerGraph()'s graph; returns its result (2).
int RunFiltersDialog(QWidget* owner);

}  // namespace velmora::server

#endif  // VELMORA_SERVER_APP_FILTERS_DIALOG_H_
