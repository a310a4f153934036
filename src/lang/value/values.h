// Every value type, and the functions that write and read them.
#pragma once

#include "lang/value/array_values.h"
#include "lang/value/blob_values.h"
#include "lang/value/int_map_value.h"
#include "lang/value/list_value.h"
#include "lang/value/map_value.h"
#include "lang/value/null_value.h"
#include "lang/value/number_values.h"
#include "lang/value/text_value.h"
#include "lang/value/value.h"
#include "lang/value/value_io.h"
