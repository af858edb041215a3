#pragma once

// The in-memory records of the XML job file (Job, Job_Card,
// Job_Card_ContactChipData, ...) with their gSOAP serializers. Only code that
// reads job data includes this; others forward-declare the records they pass on.
#include "soapH.h"
