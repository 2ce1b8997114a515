ledger77
