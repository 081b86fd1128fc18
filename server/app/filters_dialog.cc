/*
 * Implements the Filters dialog. The constructor fills the list in the order ListGraphFilters
 * returns, so list row i shows items_[i]. Picking a row opens that filter's property pages, owned
 * by the dialog's registered handle. Accept never ends the dialog; only reject calls done,
 * releasing the references first.
 */
#include "server/app/filters_dialog.h"

#include <QKeyEvent>
#include <QListWidget>

#include "platform/ui/dialog_units.h"
#include "platform/ui/qt_window_map.h"
#include "server/app/resource_ids.h"
#include "server/capture/server_graph.h"

namespace velmora::server {

FiltersDialog::FiltersDialog(IGraphBuilder* graph, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName("IDD_FILTERS");
  setWindowTitle("Filters");
  const ui::DialogUnits units(font());
  // The fixed size is 186 × 169 dialog units, converted to pixels through the dialog's font.
  setFixedSize(units.ToPixels(186, 169));
  handle_ = ui::RegisterQtChildWindow(this);

  list_ = new QListWidget(this);
  list_->setObjectName("IDC_FILTER_LIST");
  list_->setProperty("controlId", IDC_FILTER_LIST);
  list_->setGeometry(units.ToPixels(7, 7, 172, 155));
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The names come sorted as a sorted list box sorts them (case not distinguished).
  items_ = ListGraphFilters(graph);
  for (const FilterItem& item : items_) list_->addItem(QString::fromStdString(item.name));
  connect(list_, &QListWidget::itemDoubleClicked, this, &FiltersDialog::OpenSelected);
}

FiltersDialog::~FiltersDialog() { ReleaseFilterItems(&items_); }

void FiltersDialog::accept() { OpenSelected(); }

void FiltersDialog::reject() {
  ReleaseFilterItems(&items_);
  // The list is emptied along with the references, so no row remains for OpenSelected to map to a
  // released item.
  list_->clear();
  done(IDCANCEL);
}

void FiltersDialog::keyPressEvent(QKeyEvent* event) {
  // Without buttons, Enter still acts as OK, as in any dialog.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void FiltersDialog::OpenSelected() {
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return;
  const int row = list_->row(selected.first());
  // The bounds check keeps a row without a matching item from indexing items_.
  if (row < 0 || static_cast<size_t>(row) >= items_.size()) return;
  ShowFilterProperties(items_[row].filter, handle_);
}

int RunFiltersDialog(QWidget* owner) {
  FiltersDialog dialog(TheServerGraph().graph, owner);
  // exec returns the code passed to done, which reject sets to IDCANCEL.
  return dialog.exec();
}

}  // namespace velmora::server
