#include "QInitDialog.h"

QInitDialog::QInitDialog(QWidget* parent)
    : QDialog(parent)
{
}
