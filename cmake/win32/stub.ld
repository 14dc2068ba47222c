/* The stub's sections. Every section is padded to a 512-byte block in the file, so the
   stub has as few as it can: the constants share the read-only .text with the code, and
   the import tables share .data with SfxHeader (both small, initialised and writable).
   There is no C runtime, so the constructor lists and runtime relocation tables of the
   usual layout are left out. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + __section_alignment__ :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
    /* The constants stay read-only beside the code. */
    *(.rdata)
    *(SORT(.rdata$*))
  }
  .data BLOCK(__section_alignment__) :
  {
    *(.data)
    *(SORT(.data$*))
    /* Import directory and its terminating entry, lookup tables, address table,
       names, each in the order of the import libraries' members. The linker fills the
       image's import and address-table directories from the symbols named after the
       parts, which the usual layout gets from a section named .idata. */
    ".idata$2" = ABSOLUTE(. - __image_base__);
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    . = ALIGN(8);
    ".idata$4" = ABSOLUTE(. - __image_base__);
    KEEP (SORT(*)(.idata$4))
    ".idata$5" = ABSOLUTE(. - __image_base__);
    SORT(*)(.idata$5)
    ".idata$6" = ABSOLUTE(. - __image_base__);
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
  }
  /* Right behind .data in memory: fit_headers.py makes it .data's zero-filled tail, one
     section header fewer. */
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss)
    *(COMMON)
  }
  .rsrc BLOCK(__section_alignment__) :
  {
    *(.rsrc)
    *(SORT(.rsrc$*))
  }
  /DISCARD/ :
  {
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
  }
}
