/* Where each part of the self-extractor stub goes.

   Every section of the image is padded to a 512-byte block in the file, so the stub keeps
   to the four it needs:
     .text  the code, then the constants, which are read-only like the code;
     .data  the initialised variables (SfxHeader among them), the inflater's symbol tables
            last, then the import tables, which the loader writes into when it binds;
     .bss   the variables that start as zeros: fit_headers.py turns them into the tail of
            .data, whose memory reaches beyond its bytes in the file;
     .rsrc  the icon and the manifest.
   No C runtime is linked: nothing runs before SfxEntry, and no relocations are kept. */

SECTIONS
{
  /* Sections the object files carry for the linker or the compiler alone. */
  /DISCARD/ : { *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*) }

  /* The headers take the first page of the image; the code starts at the next one. */
  .text (__image_base__ + __section_alignment__) :
  {
    *(.text) *(SORT_BY_NAME(.text$*)) *(.text.*)
    *(.rdata) *(SORT_BY_NAME(.rdata$*))
  }

  .data ALIGN(__section_alignment__) :
  {
    *(.data) *(SORT_BY_NAME(.data$*))

    /* The import tables. Each part is gathered from every import library, its members
       in the order of their file names, so each library's pieces stay together. The
       linker fills the image's import directory and its address table from the symbols
       named after the parts, which is where it looks for them.
         $2  one descriptor per library, ended by the 20 zero bytes below;
         $4  the lookup table of each library, $5 the address table the loader fills in;
         $6  the hints and function names, $7 the library names. */
    ".idata$2" = ABSOLUTE(. - __image_base__);
    KEEP(SORT_BY_NAME(*)(.idata$2))
    KEEP(SORT_BY_NAME(*)(.idata$3))
    LONG(0) LONG(0) LONG(0) LONG(0) LONG(0)
    . = ALIGN(8);
    ".idata$4" = ABSOLUTE(. - __image_base__);
    KEEP(SORT_BY_NAME(*)(.idata$4))
    ".idata$5" = ABSOLUTE(. - __image_base__);
    SORT_BY_NAME(*)(.idata$5)
    ".idata$6" = ABSOLUTE(. - __image_base__);
    KEEP(SORT_BY_NAME(*)(.idata$6))
    KEEP(SORT_BY_NAME(*)(.idata$7))
  }

  .bss ALIGN(__section_alignment__) : { *(.bss) *(COMMON) }

  .rsrc ALIGN(__section_alignment__) : { *(.rsrc) *(SORT_BY_NAME(.rsrc$*)) }
}
