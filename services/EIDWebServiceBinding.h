#pragma once

// The records and call functions of the card-management web service
// (EIDWebService::cardAction, EIDWebService::soap_call_GetCardAction, ...).
// The web-service binding defines WITH_NOGLOBAL and relies on the job
// binding's envelope and fault records, so the job binding comes first.
#include "services/JobBinding.h"
#include "EIDWebServiceH.h"
