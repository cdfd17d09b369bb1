/*
 * Keeps a singly linked list of address-and-bank pairs in first-seen order, skipping repeats, and
 * writes them as comma-separated lines to Addresses.log, freeing every node as it goes.
 */
#include "core/label_logger.h"

#include "cartridge/mapper.h"
#include "core/log_sink.h"
#include "core/machine.h"

void LabelLogger::Add(uint16_t address, uint8_t type) {
    Mapper& board = *g_machine->o_mapper;
    if (head) {
        uint8_t bank = board.GetBank(address);
        for (LabelNode* n = head; n; n = n->next)
            if (n->address == address && n->bank == bank) return;
    }
    LabelNode* node = new LabelNode();
    board.FillLabel(node, address, type);
    if (tail)
        tail->next = node;
    else
        head = node;
    tail = node;
}

void LabelLogger::WriteLog() {
    if (!head) return;
    LogSink file("Addresses.log", 0);
    file.Print("s", "Bank,Address,Type,Access,Name\r\n");
    // Each node is freed as soon as it is printed, so the list ends empty and a later call, such
    // as the destructor's, writes nothing.
    while (head) {
        LabelNode* n = head;
        file.Print("nsnss", n->bank, ",", n->address, n->type == 0 ? ",CODE" : ",DATA", ",GLOBAL,\r\n");
        head = n->next;
        delete n;
    }
    tail = nullptr;
    file.Close();
}
