/*
 * The preset port answers one call, usable or not; AnsweredPort records whether it did, and
 * RetryPortUntilOpen reports that.
 */
#include "app/StartupPrompts.h"

#include "serial/PortChoice.h"

#include <utility>

bool TStartupPrompts::ChoosePort(QWidget* Parent, TPortMap& Ports, uint8_t& PortNr, int& BaudRate) {
    AnsweredPort = false;
    if (Port.isEmpty()) return Real.ChoosePort(Parent, Ports, PortNr, BaudRate);
    uint8_t number = 0;
    if (!ParseComPortText(Port, number)) number = static_cast<uint8_t>(Ports.NumberFor(Port));
    Port.clear(); // later connects ask the operator
    // Zero means no port: PortNr and BaudRate stay untouched.
    if (number == 0) return false;
    PortNr = number;
    BaudRate = Baud;
    AnsweredPort = true;
    return true;
}
