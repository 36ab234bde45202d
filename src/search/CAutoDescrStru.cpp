/*
 * Builds the record by copying the declaration's items into its own vector.
 */
#include "search/CAutoDescrStru.h"

CAutoDescrStru::CAutoDescrStru(const AdsDecl& decl) : items_(decl.Items()) {}
