#include "QPersoDialog.h"

QPersoDialog::QPersoDialog(QWidget* parent)
    : QDialog(parent)
{
}
