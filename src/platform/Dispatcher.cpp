#include "platform/Dispatcher.h"

Dispatcher::~Dispatcher() = default;
