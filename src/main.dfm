object fmZibbleSS: TfmZibbleSS
  Left = 402
  Top = 171
  BorderStyle = bsNone
  Caption = 'fmZibbleSS'
  ClientHeight = 825
  ClientWidth = 1108
  Color = clBlack
  Font.Charset = ANSI_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'Tahoma'
  Font.Style = []
  WindowState = wsMaximized
  OnClose = FormClose
  OnCreate = FormCreate
  OnKeyDown = FormKeyDown
  OnResize = FormResize
  PixelsPerInch = 96
  object lbMaterialCopyright: TLabel
    Left = 8
    Top = 8
    Width = 342
    Height = 16
    Caption = 'Pictures: the photographers and artists of the picture library'
    Font.Charset = ANSI_CHARSET
    Font.Color = clWhite
    Font.Height = -13
    Font.Name = 'Tahoma'
    Font.Style = [fsBold]
    Transparent = True
    Visible = False
  end
  object lbSSCopyright: TLabel
    Left = 8
    Top = 40
    Width = 466
    Height = 16
    Caption = 'zibblez_ss picture slideshow - space pauses, any other key ends'
    Font.Charset = ANSI_CHARSET
    Font.Color = clWhite
    Font.Height = -13
    Font.Name = 'Tahoma'
    Font.Style = [fsBold]
    Transparent = True
    Visible = False
  end
  object imZibble: TImage
    Left = 328
    Top = 136
    Width = 489
    Height = 457
    AutoSize = True
  end
  object lbLoading: TLabel
    Left = 72
    Top = 288
    Width = 62
    Height = 16
    Caption = 'Loading...'
    Color = clRed
    Font.Charset = ANSI_CHARSET
    Font.Color = clRed
    Font.Height = -13
    Font.Name = 'Tahoma'
    Font.Style = [fsBold]
    Transparent = True
    Visible = False
  end
  object lbPause: TLabel
    Left = 488
    Top = 96
    Width = 98
    Height = 29
    Caption = 'PAUSED'
    Font.Charset = ANSI_CHARSET
    Font.Color = clWhite
    Font.Height = -24
    Font.Name = 'Tahoma'
    Font.Style = [fsBold]
    Transparent = True
    Visible = False
  end
  object lbURL: TLabel
    Left = 400
    Top = 656
    Width = 22
    Height = 13
    Cursor = crHandPoint
    Caption = 'URL'
    Font.Charset = ANSI_CHARSET
    Font.Color = clBlue
    Font.Height = -11
    Font.Name = 'Tahoma'
    Font.Style = [fsBold, fsUnderline]
    Transparent = False
    Visible = False
    OnClick = lbURLClick
  end
  object tiInit: TTimer
    Interval = 1
    OnTimer = tiInitTimer
  end
  object tiLoading: TTimer
    Interval = 100
    OnTimer = tiLoadingTimer
  end
  object tiUpdate: TTimer
    Interval = 10000
    OnTimer = tiUpdateTimer
  end
  object lbCounter: TLabel
    Left = 8
    Top = 112
    Width = 8
    Height = 16
    Alignment = taRightJustify
    Caption = '0'
    Font.Charset = ANSI_CHARSET
    Font.Color = clWhite
    Font.Height = -13
    Font.Name = 'Tahoma'
    Font.Style = [fsBold]
    Transparent = True
    Visible = False
  end
end
