global counter: integer;
global label: string;
counter := counter + 1;
label := label + 'a';
