#pragma once

// What "rowferry --help" prints: what the program does, with or without its window, and its
// commands. A mistaken command gets the same text on stderr, with exit code 2.

inline constexpr const char* ProgramHelp
    = "Uso: rowferry [COMANDO]\n"
      "\n"
      "Copia i record di un file di testo delimitato (CSV con punto e virgola, virgola,\n"
      "tabulazione o altro separatore, trovato dal contenuto) in una tabella di un\n"
      "database PostgreSQL o SQL Server.\n"
      "\n"
      "Senza comando apre la finestra della procedura guidata (serve uno schermo grafico).\n"
      "\n"
      "Comandi:\n"
      "  import [OPZIONI]   importa un file senza finestra, per i lavori pianificati\n"
      "                     (rowferry import --help per le opzioni)\n"
      "  --version          mostra la versione e il file dei profili usato\n"
      "  --help, -h         mostra questo aiuto\n";

// Said when the window is asked for where there is no display to show it on.
inline constexpr const char* NoDisplayMessage
    = "rowferry: la finestra del programma ha bisogno di uno schermo grafico, e qui non ce n'è\n"
      "(DISPLAY e WAYLAND_DISPLAY non sono impostate). Per importare un file senza finestra usa\n"
      "  rowferry import --profile NOME --file PERCORSO --table NOME\n"
      "(rowferry import --help per le opzioni).\n";
